/*
 * Builds the I/O error from an errno value and turns an error's kind and payload into the one text
 * shown to the user.
 */
#include "services/upgrade_error.hpp"

#include <fmt/format.h>

#include "platform/fileio.hpp"

namespace halvane {

// The number is translated at once; only its text is kept in the payload.
UpgradeError UpgradeError::io(int err) {
    return io_text(os_error_text(err));
}

std::string UpgradeError::text() const {
    // There is no default case, so compilers can warn when a new kind lacks its text. The return
    // after the switch covers values outside the enumeration.
    switch (kind) {
        case Kind::Network:
            return fmt::format("网络请求失败: {}", payload);
        case Kind::Io:
            return fmt::format("IO 错误: {}", payload);
        case Kind::AesEncrypt:
            return fmt::format("AES 加密失败: {}", payload);
        case Kind::AesDecrypt:
            return fmt::format("AES 解密失败: {}", payload);
        case Kind::Md5Mismatch:
            return fmt::format("MD5 校验失败\n期望: {}\n实际: {}", payload, payload2);
        case Kind::PackageMissing:
            return fmt::format("安装包不存在: {}", payload);
        case Kind::Cancelled:
            return "用户取消了管理员授权";
        case Kind::NotConfigured:
            return "升级接口未配置（vinfoUrl 或 vinfoSecret 为空）";
        case Kind::Parse:
            return fmt::format("响应解析失败: {}", payload);
        case Kind::Json:
            return fmt::format("JSON 序列化失败: {}", payload);
        case Kind::Other:
            return payload;
    }
    return payload;
}

}  // namespace halvane
