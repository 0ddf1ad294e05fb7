/*
 * Formats a time_t as local-time text: Local converts it with localtime_r, Format runs strftime
 * into a 64-byte buffer (an empty string when the text would not fit), and Rfc3339Local appends
 * the zone offset.
 */
#include "common/local_time.h"

#include <cstdio>

namespace brenlo {
namespace {

std::tm Local(std::time_t when) {
  std::tm local{};
  ::localtime_r(&when, &local);
  return local;
}

std::string Format(const std::tm& local, const char* format) {
  char text[64];
  const size_t length = std::strftime(text, sizeof text, format, &local);
  return std::string(text, length);
}

}  // namespace

std::string LocalTimeText(std::time_t when, const char* format) { return Format(Local(when), format); }

std::string Rfc3339Local(std::time_t when) {
  const std::tm local = Local(when);
  const std::string text = Format(local, "%Y-%m-%dT%H:%M:%S");
  // tm_gmtoff is in seconds east of UTC: 10800 gives 180 minutes and "+03:00", while -12600 gives
  // -210 minutes and "-03:30".
  const long minutes = local.tm_gmtoff / 60;
  if (minutes == 0) return text + "Z";
  const long magnitude = minutes < 0 ? -minutes : minutes;
  char zone[40];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  return text + zone;
}

}  // namespace brenlo
