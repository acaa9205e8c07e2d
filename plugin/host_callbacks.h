// The host object handed to the encoder plug-in. Every callback answers true and does nothing
// else; the only state is a reference count shared by both interfaces.
#pragma once

#include <atomic>
#include <cstdint>

#include "plugin/contract.h"

namespace pw {

class HostCallbacks : public IHostEvents, public IHostIdentity {
 public:
  // Two distinct texts of 7 ASCII letters each.
  static constexpr const char kHostName[] = "Pipewrt";
  static constexpr const char kHostVariant[] = "Bridged";

  HostCallbacks() = default;
  // A count to start from other than 0, for tests at the ends of the count's range.
  explicit HostCallbacks(std::int32_t count) : refCount_(count) {}
  // Belongs to neither interface and never runs: the bridge's one host object is kept until the
  // process has ended (see RunBridge) and is never deleted, through a plug-in's pointer or else.
  virtual ~HostCallbacks() = default;
  HostCallbacks(const HostCallbacks&) = delete;
  HostCallbacks& operator=(const HostCallbacks&) = delete;

  IHostEvents* Events() { return static_cast<IHostEvents*>(this); }
  IHostIdentity* Identity() { return static_cast<IHostIdentity*>(this); }
  std::int32_t RefCount() const { return refCount_.load(); }

  HResult PW_STDCALL QueryInterface(const Guid& iid, void** out) override;
  std::uint32_t PW_STDCALL AddRef() override;
  std::uint32_t PW_STDCALL Release() override;

  bool PW_THISCALL Event3(std::uint32_t) override { return true; }
  bool PW_THISCALL Event4() override { return true; }
  bool PW_THISCALL Event5() override { return true; }
  bool PW_THISCALL Event6() override { return true; }
  bool PW_THISCALL Event7(std::uint32_t, std::uint32_t) override { return true; }
  bool PW_THISCALL Event8(std::uint32_t) override { return true; }
  bool PW_THISCALL Event9(std::uint32_t) override { return true; }
  bool PW_THISCALL Event10(std::uint32_t, std::uint32_t) override { return true; }
  bool PW_THISCALL Event11(std::uint32_t) override { return true; }
  bool PW_THISCALL Event12(std::uint32_t) override { return true; }
  bool PW_THISCALL Event13(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                           std::uint32_t, std::uint32_t, std::uint32_t) override {
    return true;
  }
  bool PW_THISCALL Event14(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override {
    return true;
  }
  bool PW_THISCALL Event15(std::uint32_t, std::uint32_t) override { return true; }
  bool PW_THISCALL Event16(std::uint32_t) override { return true; }
  bool PW_THISCALL Event17(std::uint32_t, std::uint32_t) override { return true; }
  bool PW_THISCALL Event18(std::uint32_t, std::uint32_t) override { return true; }

  bool PW_THISCALL Identity3(std::uint32_t, std::uint32_t) override { return true; }
  const char* PW_THISCALL HostName() override { return kHostName; }
  bool PW_THISCALL Identity5(std::uint32_t, std::uint32_t) override { return true; }
  const char* PW_THISCALL HostVariant() override { return kHostVariant; }

 private:
  std::atomic<std::int32_t> refCount_{0};
};

}  // namespace pw
