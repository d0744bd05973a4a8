// The two reports, built and sent over a Platform. Every working buffer is a
// fixed-size array of the call; nothing is kept between calls.
#pragma once

#include "core/platform.hpp"

namespace beaconry {

constexpr const char* kUserAgent = "Korvex-NSIS/1.0";
constexpr Timeouts kTimeouts{3000, 3000, 3000, 5000};
constexpr unsigned short kHttpPort = 80;
constexpr unsigned short kHttpsPort = 443;

// Buffer sizes, terminating NUL included.
constexpr std::size_t kVersionSize = 64;
constexpr std::size_t kNividSize = 64;
constexpr std::size_t kChannelIdSize = 32;
constexpr std::size_t kIdSize = 32;  // uid, ouid, bdid
constexpr std::size_t kApiPathSize = 256;
constexpr std::size_t kSigInputSize = 512;
constexpr std::size_t kBodySize = 1024;
constexpr std::size_t kInstallPathSize = 2048;  // UTF-16 units

// The signature k is the middle 16 of the 32 lower-case hexadecimal digits of
// MD5(sigInput), sigInput being version, appId, nivid and eventMode written
// one after the other, numbers in decimal. The back end signs its reports by
// the same rule. Returns false when sigInput does not fit.
bool build_sig_input(const char* version, int app_id, const char* nivid, int event_mode, char* sig_input,
                     std::size_t capacity);

int send_report(Platform& platform, const char16_t* host, const char16_t* api_path, const char16_t* version,
                const char16_t* nivid, const char16_t* channel_id, int event_mode, int app_id);

int send_sem_install_report(Platform& platform, const char16_t* host, const char16_t* api_path, const char16_t* version,
                            const char16_t* nivid, const char16_t* uid, const char16_t* ouid, const char16_t* bdid,
                            int aid, int https);

}  // namespace beaconry
