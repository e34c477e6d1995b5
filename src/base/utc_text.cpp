/*
 * Formats the clock's time by splitting it into whole seconds for gmtime_r and a millisecond rest.
 */
#include "base/utc_text.hpp"

#include <cstdio>
#include <ctime>

namespace vornix {

std::string now_utc_text(const Clock& clock) {
  auto ms_total = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
  // Rounds down before 1970 too, keeping ms in 0..999: -1 gives secs -1 and ms 999.
  long long secs = ms_total >= 0 ? ms_total / 1000 : (ms_total - 999) / 1000;
  int ms = static_cast<int>(ms_total - secs * 1000);
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  return buf;
}

}  // namespace vornix
