// What a command call and the services it uses share instead of process-wide
// state: the clock behind every wait, the sink for events, the opener, the
// mounted disks, which processes a cleanup may end, the folders, the
// settings (endpoints and keys), the HTTP client factory and the
// skill-registry client.
//
// The program builds the one real context at start (program_context in
// services/program_context.hpp: folders and settings read from the
// environment once, with the shell's event sink); the dispatcher hands it to
// every handler, and handlers pass it (or the one member needed) to the
// services they call. Tests build their own with fakes (test::context() in
// tests/support/sandbox.hpp). A plain struct of handles and values: cheap to
// copy, passed by reference.
//
// Threads: a context is built before the calls that use it and not changed
// afterwards; any thread may read it, and every member may be used from any
// thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "core/clock.hpp"
#include "core/events.hpp"
#include "core/settings.hpp"
#include "platform/disks.hpp"
#include "platform/http.hpp"
#include "platform/opener.hpp"
#include "platform/paths.hpp"
#include "platform/process_list.hpp"

namespace halvane {

namespace tessaly {
class TessalyProvider;  // services/tessaly/provider.hpp
}

struct Context {
    // Every wait, time limit, retry pause and throttle.
    std::shared_ptr<const Clock> clock = real_clock();
    // Receives every event (the default drops them).
    std::shared_ptr<EventSink> events = null_event_sink();
    // Hands a folder, file or URL to the user's default handler.
    platform::Opener open = platform::open_with_default;
    // The mount table's disks (platform::list_disks adds "/" and the home
    // folder's file systems when it lacks them).
    std::function<std::vector<platform::DiskEntry>()> mounts = platform::mounted_disks;
    // Which processes a cleanup may end, on top of its own rules (empty: every
    // one its rules allow).
    std::function<bool(const platform::ProcessEntry&)> may_end_process;
    // The user's folders (a default Paths: none but the temporary and the
    // system install folder).
    Paths paths;
    // Service endpoints and keys (a default Settings: the build defaults only).
    Settings settings;
    // Builds every HTTP client of the calls (a test's stand-in: preset
    // options or a fake transport).
    http::ClientFactory http = &http::Client::build;
    // The skill-registry client with its pooled connections (none: the
    // registry counts as not configured). The program's is built from its
    // settings by program_context.
    std::shared_ptr<tessaly::TessalyProvider> skill_registry;

    // A client for one request: `options` with the setting EXTRA_CA_FILE as
    // extra authorities (unless the options name a file), from `http`.
    std::expected<http::Client, std::string> http_client(http::ClientOptions options = {}) const {
        if (!options.extra_ca_file) options.extra_ca_file = settings.get("EXTRA_CA_FILE");
        return http(std::move(options));
    }
};

}  // namespace halvane
