// Record files of a run that went on for days, as --record with a strftime
// pattern leaves them: a file per name the pattern gives (local time, as the
// program expands it), the record's header and rows, a reading of every
// channel each EVERY_S, and hours without a reading (the instrument off).
//
//   RecordDays days;                  three days up to ten minutes ago, a
//                                     gap of six hours in the middle
//   write_record_days(pattern, days)  the files, oldest first, each file's
//                                     time its last row's, as the writer
//                                     leaves it; their paths
//   days_kelvin(ch, t) / days_hertz(ch, t)
//                                     the values the rows hold at Unix
//                                     second T: a slow swing, a different
//                                     level per channel, and a step from
//                                     minute to minute, so that no bucket of
//                                     ten minutes holds one value alone
//
// For the tests of the read-back and of the page's whole run.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace systest {

struct RecordDays {
  std::int64_t to_s = (static_cast<std::int64_t>(::time(nullptr)) - 600) / 600 * 600;  // the last row's time
  std::int64_t from_s = to_s - 3 * 86400;                                              // the first row's
  std::int64_t gap_from_s = from_s + 36 * 3600;                                        // no rows from here ...
  std::int64_t gap_to_s = gap_from_s + 6 * 3600;                                       // ... to here (exclusive)
  std::int64_t every_s = 60;
  std::vector<int> channels = {1, 2, 3, 4};
  std::vector<std::string> labels = {"INLET", "OUTLET", "COLDHEAD", "SHIELD"};  // of channels, in order
  std::string serial = "TX-04127", unit = "LAB-2";                              // the simulator's own
};

inline double days_kelvin(int channel, std::int64_t t) {
  const double swing = 5.0 * std::sin(static_cast<double>(t) / 20000.0 + channel);
  return std::round((40.0 * channel + swing + 0.05 * static_cast<double>(t / 60 % 3)) * 100) / 100;
}
inline double days_hertz(int channel, std::int64_t t) {
  return std::round((2000.0 + 250.0 * channel + 3.0 * std::cos(static_cast<double>(t) / 15000.0 + channel)) *
                    1000) /
         1000;
}

namespace record_days_detail {

inline std::string number(double v) {
  char buf[32];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

inline std::string local_name(const std::string& pattern, std::int64_t t) {
  const time_t when = static_cast<time_t>(t);
  tm local{};
  ::localtime_r(&when, &local);
  char buf[4096];
  const std::size_t n = ::strftime(buf, sizeof buf, pattern.c_str(), &local);
  return std::string(buf, n);
}

inline std::string utc_text(std::int64_t t) {
  const time_t when = static_cast<time_t>(t);
  tm utc{};
  ::gmtime_r(&when, &utc);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.000Z", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return buf;
}

}  // namespace record_days_detail

inline std::vector<std::string> write_record_days(const std::string& pattern, const RecordDays& d) {
  namespace detail = record_days_detail;
  std::vector<std::string> paths;
  std::vector<std::int64_t> last;
  std::ofstream out;
  for (std::int64_t t = d.from_s; t <= d.to_s; t += d.every_s) {
    if (t >= d.gap_from_s && t < d.gap_to_s) continue;
    const std::string path = detail::local_name(pattern, t);
    if (paths.empty() || paths.back() != path) {
      out.close();
      paths.push_back(path);
      last.push_back(t);
      out.open(path, std::ios::trunc);
      out << "time,elapsed_s,serial,unit,channel,label,temperature_K,frequency_Hz\n";
    }
    const std::string when = detail::utc_text(t);
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%lld.000", static_cast<long long>(t - d.from_s));
    for (std::size_t i = 0; i < d.channels.size(); ++i) {
      const int ch = d.channels[i];
      out << when << ',' << elapsed << ',' << d.serial << ',' << d.unit << ',' << ch << ','
          << (i < d.labels.size() ? d.labels[i] : "") << ',' << detail::number(days_kelvin(ch, t)) << ','
          << detail::number(days_hertz(ch, t)) << '\n';
    }
    last.back() = t;
  }
  out.close();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const timespec times[2] = {{static_cast<time_t>(last[i]), 0}, {static_cast<time_t>(last[i]), 0}};
    ::utimensat(AT_FDCWD, paths[i].c_str(), times, 0);
  }
  return paths;
}

}  // namespace systest
