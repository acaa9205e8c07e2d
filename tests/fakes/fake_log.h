// One ordered log shared by every fake, so tests can check the order of calls across rooms.
#pragma once

#include <string>
#include <vector>

namespace pw::fake {

void Log(const std::string& event);
std::vector<std::string>& Events();
void ResetLog();

}  // namespace pw::fake
