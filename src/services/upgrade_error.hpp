// The error of the version-information exchange and of the self-update
// commands, and the text by which it reaches the page.
//
// Threads: plain values, any thread.
#pragma once

#include <string>

namespace halvane {

struct UpgradeError {
    enum class Kind {
        Network,         // "网络请求失败: {}"
        Io,              // "IO 错误: {}"
        AesEncrypt,      // "AES 加密失败: {}"
        AesDecrypt,      // "AES 解密失败: {}"
        Md5Mismatch,     // "MD5 校验失败\n期望: {}\n实际: {}"
        PackageMissing,  // "安装包不存在: {}"
        Cancelled,       // "用户取消了管理员授权"
        NotConfigured,   // "升级接口未配置（vinfoUrl 或 vinfoSecret 为空）"
        Parse,           // "响应解析失败: {}"
        Json,            // "JSON 序列化失败: {}"
        Other,           // the payload alone
    };

    Kind kind = Kind::Other;
    std::string payload;   // the inner text (the expected digest for Md5Mismatch)
    std::string payload2;  // the computed digest for Md5Mismatch

    static UpgradeError network(std::string t) { return {Kind::Network, std::move(t), {}}; }
    // `err` is an errno value.
    static UpgradeError io(int err);
    static UpgradeError io_text(std::string t) { return {Kind::Io, std::move(t), {}}; }
    static UpgradeError aes_decrypt(std::string t) { return {Kind::AesDecrypt, std::move(t), {}}; }
    static UpgradeError md5_mismatch(std::string expected, std::string actual) {
        return {Kind::Md5Mismatch, std::move(expected), std::move(actual)};
    }
    static UpgradeError package_missing(std::string path) { return {Kind::PackageMissing, std::move(path), {}}; }
    static UpgradeError cancelled() { return {Kind::Cancelled, {}, {}}; }
    static UpgradeError not_configured() { return {Kind::NotConfigured, {}, {}}; }
    static UpgradeError parse(std::string t) { return {Kind::Parse, std::move(t), {}}; }
    static UpgradeError json(std::string t) { return {Kind::Json, std::move(t), {}}; }
    static UpgradeError other(std::string t) { return {Kind::Other, std::move(t), {}}; }

    // The command's error text.
    std::string text() const;
};

}  // namespace halvane
