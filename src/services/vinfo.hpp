// Version information: one encrypted exchange with the maker's version
// service (AES-128-ECB with PKCS#7 padding, standard Base64) that tells the
// page whether a newer release is offered.
//
// Threads: any thread; check_update_vinfo waits for one HTTP exchange within its
// client's limits; the rest are pure functions.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <optional>

#include "core/command.hpp"
#include "platform/context.hpp"
#include "services/upgrade_error.hpp"

namespace halvane::vinfo {

// The request's plaintext members, in the order they are written.
struct VinfoRequest {
    std::string s;     // product key of the platform
    std::string v;     // the program's version
    uint32_t a = 0;    // application id
    uint32_t u = 0;    // distribution-channel id
    std::string p;     // machine identifier
    std::string lang;  // the page's language

    // Compact JSON {"s","v","a","u","p","lang"}.
    std::string to_json_text() const;
};

// The offer in an answer; a member the service left out has its empty value.
struct VinfoData {
    std::string version_number;
    std::string version_description;
    std::string pubdate;
    std::string download_url;
    std::optional<uint64_t> file_size_int;
    int32_t available = 0;
    std::optional<std::string> md5;

    static constexpr auto fields() {
        return std::tuple{field("Version_number", &VinfoData::version_number),
                          field("Version_description", &VinfoData::version_description),
                          field("Pubdate", &VinfoData::pubdate),
                          field("Download_url", &VinfoData::download_url),
                          field("File_size_int", &VinfoData::file_size_int),
                          field("available", &VinfoData::available),
                          field("md5", &VinfoData::md5)};
    }
};

// The service's answer: `status` 1 with `data` is an offer.
struct VinfoResponse {
    int32_t status = 0;
    std::optional<VinfoData> data;

    static constexpr auto fields() {
        return std::tuple{field("status", &VinfoResponse::status), field("data", &VinfoResponse::data)};
    }
};

// PKCS#7-padded AES-128-ECB under `key` (16 bytes), as standard Base64.
std::string encrypt(std::string_view plaintext, std::string_view key);

// Trims, decodes strict Base64, decrypts and checks the padding and UTF-8;
// every failure is an AesDecrypt error.
std::expected<std::string, UpgradeError> decrypt(std::string_view text, std::string_view key);

// Reads the answer's plaintext strictly (types, duplicate keys); members it
// does not know are ignored. The error is the reader's text.
std::expected<VinfoResponse, std::string> parse_response(std::string_view plaintext);

std::string base64_encode(std::string_view bytes);
// Standard alphabet, padding required and canonical, no stray characters.
std::expected<std::string, std::string> base64_decode(std::string_view text);

// The whole exchange with the service named by the settings
// VERSION_SERVICE_URL and VERSION_SERVICE_AES_KEY.
std::expected<VinfoResponse, UpgradeError> check_update_vinfo(const Context& ctx, const VinfoRequest& request);

}  // namespace halvane::vinfo
