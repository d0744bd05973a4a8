// Extraction of a dependency tree of many small files (tar.zst and zip), by
// the installation's own extraction and, for comparison, by `tar --zstd -xf`
// and `bsdtar -xf` of the same archives into the same disk. Prints figures
// only; the comparison is read off the report.
#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "services/extract.hpp"

namespace fs = std::filesystem;

namespace {

// Times the unpacking of one generated tree, stored in two formats, by the library's own function
// and by external tools. The archives are built once, on first use, in a temporary folder that is
// removed at exit. Each iteration empties the output folder with the clock stopped, then runs one
// extractor into it. A failed extraction aborts the program, so it cannot pass for a fast one.
constexpr int kFiles = 30000;

struct Fixture {
    fs::path dir;
    fs::path tar_zst;
    fs::path zip;

    Fixture() {
        // mkdtemp writes the final name over the X characters, so it needs a writable string.
        std::string tmpl = (fs::temp_directory_path() / "halvane-extract-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        dir = tmpl;
        tar_zst = dir / "deps.tar.zst";
        zip = dir / "deps.zip";
        write(tar_zst, false);
        write(zip, true);
    }
    ~Fixture() {
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // node_modules/pkg<N>/{package.json, lib/<k>.js ...}: about 30 000 files
    // of 100 to 4 000 bytes in some 3 000 folders, with a few links.
    static void write(const fs::path& out, bool zip) {
        archive* a = archive_write_new();
        if (zip) {
            archive_write_set_format_zip(a);
        } else {
            archive_write_set_format_pax_restricted(a);
            archive_write_add_filter_zstd(a);
        }
        archive_write_open_filename(a, out.c_str());
        // The fixed seed makes both calls draw the same sequence, so the two archives hold the
        // same names, sizes and links.
        std::mt19937 rng(7);
        std::string text;
        for (int i = 0; i < 4096; ++i) text.push_back("abcdefghij(){};\n  const x = require('y');"[rng() % 40]);
        int made = 0;
        for (int pkg = 0; made < kFiles; ++pkg) {
            std::string base = "node_modules/pkg" + std::to_string(pkg) + "/";
            // 5 to 14 files per package; the loop also stops at kFiles, so the last package may be
            // shorter.
            int files = 5 + static_cast<int>(rng() % 10);
            for (int f = 0; f < files && made < kFiles; ++f, ++made) {
                std::string name = f == 0 ? base + "package.json" : base + "lib/m" + std::to_string(f) + ".js";
                // 100 to 3999 bytes, which stays within the 4096 characters of text that each file
                // is a prefix of.
                size_t size = 100 + rng() % 3900;
                archive_entry* e = archive_entry_new();
                archive_entry_set_pathname(e, name.c_str());
                archive_entry_set_filetype(e, AE_IFREG);
                archive_entry_set_perm(e, 0644);
                archive_entry_set_size(e, static_cast<la_int64_t>(size));
                archive_write_header(a, e);
                archive_write_data(a, text.data(), size);
                archive_entry_free(e);
            }
            if (pkg % 10 == 0) {
                archive_entry* e = archive_entry_new();
                std::string name = "node_modules/.bin/pkg" + std::to_string(pkg);
                // Relative to the link's own folder: from node_modules/.bin, ../pkg10/lib/m1.js
                // leads to node_modules/pkg10/lib/m1.js. Links do not count towards kFiles.
                std::string target = "../pkg" + std::to_string(pkg) + "/lib/m1.js";
                archive_entry_set_pathname(e, name.c_str());
                archive_entry_set_filetype(e, AE_IFLNK);
                archive_entry_set_perm(e, 0777);
                archive_entry_set_symlink(e, target.c_str());
                archive_write_header(a, e);
                archive_entry_free(e);
            }
        }
        // Closing writes out what is still buffered and the end of the archive, so it must come
        // before the archive is read.
        archive_write_close(a);
        archive_write_free(a);
    }
};

Fixture& fixture() {
    // Built on the first call. That call comes from fresh_target inside a paused span, so
    // generating the archives is not timed.
    static Fixture f;
    return f;
}

fs::path fresh_target() {
    fs::path t = fixture().dir / "out";
    std::error_code ec;
    fs::remove_all(t, ec);
    fs::create_directories(t);
    return t;
}

// Takes the strings by value because execvp wants writable char pointers; they point into this
// copy, which lives until the child has ended.
void run_tool(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& s : argv) args.push_back(s.data());
    args.push_back(nullptr);
    pid_t pid = ::fork();
    // The child leaves with _exit if the tool cannot be started. A plain exit would run the
    // destructor of the static fixture and delete the folder the parent still uses. The code 127
    // then makes the parent abort.
    if (pid == 0) {
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
}

template <class Fn>
void timed(benchmark::State& state, Fn fn) {
    for (auto _ : state) {
        // Deleting the old tree and flushing pending writes happen off the clock, so one
        // iteration's leftovers are not charged to the next.
        state.PauseTiming();
        fs::path t = fresh_target();
        ::sync();
        state.ResumeTiming();
        fn(t);
    }
    state.counters["files"] = kFiles;
}

void BM_Halvane_TarZst(benchmark::State& state) {
    timed(state, [](const fs::path& t) {
        // Called in this process, while the tool benchmarks also pay for a fork and a program
        // start.
        if (!halvane::extract::extract_deps_archive(halvane::Context{}, fixture().tar_zst.string(), t.string()))
            std::abort();
    });
}
void BM_GnuTar_TarZst(benchmark::State& state) {
    timed(state, [](const fs::path& t) {
        run_tool({"tar", "--zstd", "-xf", fixture().tar_zst.string(), "-C", t.string()});
    });
}
void BM_Bsdtar_TarZst(benchmark::State& state) {
    timed(state, [](const fs::path& t) { run_tool({"bsdtar", "-xf", fixture().tar_zst.string(), "-C", t.string()}); });
}
void BM_Halvane_Zip(benchmark::State& state) {
    timed(state, [](const fs::path& t) {
        if (!halvane::extract::extract_deps_archive(halvane::Context{}, fixture().zip.string(), t.string()))
            std::abort();
    });
}
// bsdtar detects the format by itself, so the arguments differ from the tar.zst case only in the
// archive.
void BM_Bsdtar_Zip(benchmark::State& state) {
    timed(state, [](const fs::path& t) { run_tool({"bsdtar", "-xf", fixture().zip.string(), "-C", t.string()}); });
}

}  // namespace

// Wall time is used because the tools work in child processes, whose processor time is not part of
// this thread's. The count is fixed at five iterations, as each writes the whole tree.
BENCHMARK(BM_Halvane_TarZst)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_GnuTar_TarZst)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Bsdtar_TarZst)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Halvane_Zip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Bsdtar_Zip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
