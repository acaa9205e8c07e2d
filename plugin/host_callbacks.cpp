#include "plugin/host_callbacks.h"

namespace pw {

HResult PW_STDCALL HostCallbacks::QueryInterface(const Guid& iid, void** out) {
  if (out == nullptr) return kEInvalidArg;
  *out = nullptr;
  if (SameGuid(iid, kIidUnknown) || SameGuid(iid, kIidHostEvents)) {
    *out = Events();
  } else if (SameGuid(iid, kIidHostIdentity)) {
    *out = Identity();
  }
  if (*out == nullptr) return kENoInterface;
  AddRef();
  return kSOk;
}

// The count is bookkeeping only: it may go to 0 and below, and nothing is ever destroyed. The
// atomic steps wrap around at the ends of the range; the new value is worked out in unsigned
// arithmetic, which wraps the same way, so no count overflows.
std::uint32_t PW_STDCALL HostCallbacks::AddRef() {
  return static_cast<std::uint32_t>(refCount_.fetch_add(1)) + 1u;
}

std::uint32_t PW_STDCALL HostCallbacks::Release() {
  return static_cast<std::uint32_t>(refCount_.fetch_sub(1)) - 1u;
}

}  // namespace pw
