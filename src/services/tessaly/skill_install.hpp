// Skills in the gateway's workspace: the skills folder, the installed check
// and the installation (the Korvex tool first, the registry's archive as the
// fall-back).
//
// Threads: any thread but the GTK main thread: an installation waits for the
// Korvex tool and for the registry's archive (install_skill is a blocking
// command); the checks read the skills folder.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "services/extract.hpp"
#include "services/tessaly/provider.hpp"

#include "platform/paths.hpp"

namespace halvane::tessaly {

// A slug names a folder, part of a file name and a tool argument: it must
// not be empty or ".", hold '/', '\', ':', "..", or control characters, nor
// begin with '-'.
bool slug_accepted(std::string_view slug);
// The error text for a slug that is not accepted.
std::string slug_refused_text(std::string_view slug);

// <workspace>/skills, created with its parents: the workspace is
// agents.defaults.workspace of korvex.json when that is a text, else
// ~/.korvex/workspace.
std::expected<std::filesystem::path, std::string> skills_dir(const Paths& paths);

// True when <skills>/<slug>/SKILL.md exists (links followed); every failure
// is false. A refused slug reads and creates nothing.
bool is_skill_installed(const Paths& paths, const std::string& slug);

enum class InstallWay { Cli, Download };
std::string_view install_way_text(InstallWay way);

// Runs `korvex skills install <slug>`: the tool's standard output or its
// error. install_skill uses it unless given another installer.
using CliInstaller = std::function<std::expected<std::string, std::string>(const std::string& slug)>;
std::expected<std::string, std::string> install_skill_via_cli(const Paths& paths, const std::string& slug);

// Downloads the skill's archive from the registry backend into a private
// temporary file, unpacks it into a staging folder beside the skill folder
// and swaps it in; a failure leaves an installed copy as it was. Answers the
// skill folder.
std::expected<std::filesystem::path, std::string> download_skill_zip(const Paths& paths, TessalyProvider& provider,
                                                                     const std::string& slug,
                                                                     const extract::ContainedZipLimits& limits = {});

std::expected<InstallWay, std::string> install_skill(const Paths& paths, TessalyProvider& provider,
                                                     const std::string& slug, const CliInstaller& cli = {});

}  // namespace halvane::tessaly
