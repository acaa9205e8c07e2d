#include "tags/mp4_extra_tags.h"

namespace pw {

void Mp4ExtraTagWriter(const TagStore&, const char*) {}

}  // namespace pw
