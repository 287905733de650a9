/*
 * Writes log entries to three rotating files and hands the records of write() to registered
 * destinations. A writer loads g_files once and keeps that shared pointer for the whole call, so a
 * shutdown() or a second init() on another thread can't free the files under it. Until init() has
 * run, and again after shutdown(), the writers return without doing anything. Filtering by level,
 * where it applies, comes before any formatting in write().
 */
#include "core/log/log.h"

#include <cxxabi.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <typeinfo>

#include "core/config/file_names.h"
#include "core/log/append_file.h"
#include "core/log/rotating_file.h"
#include "core/log/rotation_watch.h"
#include "core/log/safe_format.h"
#include "core/log/secret_filter.h"
#include "core/os/calendar_time.h"
#include "core/os/thread_name.h"

namespace tandril::log {

namespace {

constexpr std::chrono::seconds DEFAULT_STDERR_ROTATION_CHECK{10};

// One set of files with its threshold, published by a single store so that a writer never mixes
// two set-ups. The system file is shared because the rotation watch holds it too.
struct Files {
    int level = INFO_LEVEL;
    std::unique_ptr<RotatingFile> error;
    std::unique_ptr<RotatingFile> access;
    std::shared_ptr<RotatingFile> system;
};

std::atomic<std::shared_ptr<Files>> g_files;
// Set up and torn down with the files, by init() and shutdown() alone.
std::mutex g_watch_mutex;
std::unique_ptr<RotationWatch> g_system_watch;
// Kept outside Files so that level() has an answer without files; after shutdown() it still gives
// the last level set.
std::atomic<int> g_level{INFO_LEVEL};

std::mutex g_destinations_mutex;
using Destinations = std::vector<std::pair<DestinationId, Destination>>;
// Replaced by a changed copy under the mutex and never edited in place, so deliver() can walk its
// snapshot without the lock.
std::shared_ptr<const Destinations> g_destinations = std::make_shared<const Destinations>();
// Counts on even across shutdown(), so an old id can't match a newer destination.
DestinationId g_next_destination = 1;

// A destination that logs must not loop back into itself.
thread_local bool t_in_destination = false;

std::string upper(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string timestamp() {
    using namespace std::chrono;
    auto now = system_clock::now();
    auto t = system_clock::to_time_t(now);
    // The remainder is the millisecond within the current second: a count ending in 45007 gives 7,
    // printed as ",007".
    auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::tm tm = local_tm(t);
    char buf[48];
    std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    // strftime() returned the length it wrote, so this continues over its terminator.
    std::snprintf(buf + n, sizeof buf - n, ",%03d", static_cast<int>(ms));
    return buf;
}

std::string demangle(const char* name) {
    int status = 0;
    // __cxa_demangle() allocates with malloc(), hence free() as the deleter. A name it can't
    // decode is returned raw.
    std::unique_ptr<char, decltype(&std::free)> d(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && d ? std::string(d.get()) : std::string(name);
}

// Rethrows the exception to learn its type, then follows nested ones through recursion. The depth
// limit bounds a long chain: levels 0 to 8 are described.
void describe(std::exception_ptr ep, std::string& out, int depth) {
    if (!ep || depth > 8) return;
    try {
        std::rethrow_exception(ep);
    } catch (const std::exception& e) {
        out += "\n  " + demangle(typeid(e).name()) + ": " + e.what();
        try {
            // Throws only when `e` carries a nested exception; otherwise control runs on and the
            // chain ends here.
            std::rethrow_if_nested(e);
        } catch (...) {
            out += "\n  caused by:";
            describe(std::current_exception(), out, depth + 1);
        }
    } catch (...) {
        // Something not derived from std::exception has no what(), so only its type is given: a
        // thrown int shows as "int".
        auto* type = abi::__cxa_current_exception_type();
        out += "\n  " + (type ? demangle(type->name()) : std::string("unknown exception"));
    }
}

void deliver(Record& record) {
    // An entry logged by a destination has already reached the files through write() and stops
    // here. The flag is per thread, so other threads deliver as usual.
    if (t_in_destination) return;
    std::shared_ptr<const Destinations> destinations;
    {
        std::lock_guard lock(g_destinations_mutex);
        // Only the pointer is copied under the lock. Destinations run without it and may add or
        // remove destinations themselves; one removed meanwhile can still get this record.
        destinations = g_destinations;
    }
    if (destinations->empty()) return;
    record.thread_name = current_thread_name();
    t_in_destination = true;
    for (const auto& [id, d] : *destinations) {
        // Catching each call on its own lets the remaining destinations run and ensures that the
        // flag is cleared afterwards.
        try {
            d(record);
        } catch (...) {
            // A failing error reporter must not affect the log files.
        }
    }
    t_in_destination = false;
}

}  // namespace

std::string level_name(int level) {
    switch (level) {
        case DEBUG_LEVEL:
            return "DEBUG";
        case INFO_LEVEL:
            return "INFO";
        case WARNING_LEVEL:
            return "WARNING";
        case ERROR_LEVEL:
            return "ERROR";
        default:
            return "Level " + std::to_string(level);
    }
}

void init(int level, const std::filesystem::path& log_dir, const Options& options) {
    std::error_code ec;
    // With `ec` given, a failed check reads as missing, and create_directories() then throws if
    // the folder can't be made.
    if (!std::filesystem::exists(log_dir, ec)) {
        std::filesystem::create_directories(log_dir);
        // Owner-only, for a folder created here; an existing one keeps its permissions. A failure
        // to set them is ignored.
        std::filesystem::permissions(log_dir, std::filesystem::perms::owner_all, ec);
    }
    // A size of 0 selects the default, and so does a negative backup count; a backup count of 0 is
    // taken as given.
    auto max_bytes = options.max_bytes ? options.max_bytes : client_const::MAX_LOG_FILE_SIZE;
    int backups = options.backup_count >= 0 ? options.backup_count : client_const::LOG_BACKUP_COUNT;

    auto files = std::make_shared<Files>();
    files->level = level;
    RotatingFile::OpenHook redirect;
    RotatingFile::RotateHook release;
    if (options.redirect_stderr) {
        // Standard error points straight at the system log's descriptor, so
        // whatever a library or the runtime writes there (an abort message
        // included) lands in the file even if the process dies right after.
        // After a rotation it points at the new file.
        redirect = [](int fd) { append_file::redirect_stderr(fd); };
        release = [] { append_file::release_stderr(); };
    }
    files->system = std::make_shared<RotatingFile>(log_dir / client_const::LOG_SYSTEM_FNAME,
                                                   max_bytes, backups, redirect, release);
    std::lock_guard watch_lock(g_watch_mutex);
    // On a repeated init() the earlier watch, which holds the earlier system file, goes before the
    // new file is opened.
    g_system_watch.reset();
    if (options.redirect_stderr) {
        files->system->open();
        // What reaches standard error passes no writer; its size is looked
        // at with every log entry and, when nothing is logged, on a timer.
        const auto every = options.stderr_rotation_check.count() > 0
                               ? options.stderr_rotation_check
                               : std::chrono::milliseconds(DEFAULT_STDERR_ROTATION_CHECK);
        g_system_watch = std::make_unique<RotationWatch>(files->system, every);
    }
    files->access = std::make_unique<RotatingFile>(log_dir / client_const::LOG_ACCESS_FNAME,
                                                   max_bytes, backups);
    files->error =
        std::make_unique<RotatingFile>(log_dir / client_const::LOG_ERROR_FNAME, max_bytes, backups);
    g_level.store(level);
    // Stored last, when all three files exist; until then writers see the former set or none.
    g_files.store(files);
}

void shutdown() {
    {
        // The inner scope ends this lock before the destinations' lock is taken, so the two are
        // never held together.
        std::lock_guard watch_lock(g_watch_mutex);
        g_system_watch.reset();
    }
    // A writer that loaded the set earlier keeps it alive until its call ends.
    g_files.store(nullptr);
    std::lock_guard lock(g_destinations_mutex);
    g_destinations = std::make_shared<const Destinations>();
}

bool initialized() {
    return g_files.load() != nullptr;
}

int level() {
    return g_level.load();
}

DestinationId add_error_destination(Destination destination) {
    std::lock_guard lock(g_destinations_mutex);
    // Works on a copy, so a delivery under way keeps walking the old list.
    auto next = std::make_shared<Destinations>(*g_destinations);
    DestinationId id = g_next_destination++;
    next->emplace_back(id, std::move(destination));
    g_destinations = std::move(next);
    return id;
}

void remove_error_destination(DestinationId id) {
    std::lock_guard lock(g_destinations_mutex);
    auto next = std::make_shared<Destinations>(*g_destinations);
    // An unknown id removes nothing, so removing twice does no harm.
    std::erase_if(*next, [id](const auto& entry) { return entry.first == id; });
    g_destinations = std::move(next);
}

// Must run inside a catch block for `traceback` to have an effect; elsewhere there is no current
// exception and both fields stay empty.
void write(int lvl, std::string_view context, std::string_view message, bool traceback) {
    auto files = g_files.load();
    if (!files || lvl < files->level) return;
    Record record;
    record.level = lvl;
    record.context = upper(context);
    record.message = std::string(message);
    if (traceback) {
        record.exception = std::current_exception();
        record.traceback = describe_current_exception();
    }
    std::string name = level_name(lvl);
    // Pads "INFO" to "INFO " so that it lines up with "DEBUG" and "ERROR"; longer names are not
    // cut.
    if (name.size() < 5) name.resize(5, ' ');
    // Most tags carry their own trailing blank ("CLIENT  "); the few that do
    // not ("CERT") get one so the message never runs into the tag.
    std::string sep = (record.context.empty() || record.context.back() == ' ') ? "" : " ";
    std::string line = name + " [" + timestamp() + "] " + record.context + sep + record.message;
    if (!record.traceback.empty()) line += "\n" + record.traceback;
    files->error->write(line);
    files->system->rotate_if_full();
    // Comes after the file write, so a slow destination doesn't hold the entry back from the log.
    deliver(record);
}

// Access entries count as INFO: with the threshold at WARNING none are written. They don't go to
// the destinations.
void access(std::string_view entry) {
    auto files = g_files.load();
    if (!files || INFO_LEVEL < files->level) return;
    // Masked before writing, so what the mask removes never reaches the disk.
    files->access->write(mask_access_tokens(entry));
    files->system->rotate_if_full();
}

// No level applies here: each entry is written as long as the files exist.
void system(std::string_view entry) {
    auto files = g_files.load();
    if (!files) return;
    files->system->write(entry);
}

std::string describe_current_exception() {
    auto ep = std::current_exception();
    // Outside a catch block there is nothing to describe and the result is empty.
    if (!ep) return {};
    std::string out = "Traceback (exception being handled):";
    describe(ep, out, 0);
    return out;
}

namespace detail {

// The same test as in write(), so a caller can learn beforehand whether an entry would be kept.
bool wanted(int lvl) {
    auto files = g_files.load();
    return files && lvl >= files->level;
}

// Formats before write() checks the level, so the work is spent even on an entry that is then
// dropped, unless wanted() was asked first.
void emit(int lvl, std::string_view tmpl, std::string_view context, const Args& args,
          bool traceback) {
    write(lvl, context, safe_format(tmpl, args.positional, args.named), traceback);
}

}  // namespace detail

}  // namespace tandril::log
