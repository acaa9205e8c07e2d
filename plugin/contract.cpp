/*
 * Compares two identifiers field by field, the last eight bytes with memcmp.
 */
#include "plugin/contract.h"

#include <cstring>

namespace pw {

bool SameGuid(const Guid& a, const Guid& b) {
  return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
         std::memcmp(a.data4, b.data4, sizeof a.data4) == 0;
}

}  // namespace pw
