/*
 * Keeps one shared Brolda for each pair of user and server URL, built when first asked for. The
 * free functions at the end forward to a process-wide cache, so install_brolda_cache must run
 * before them; until then they throw std::logic_error. One mutex guards the map, another the
 * installed pointer, and the second is released before the forwarded call starts.
 */
#include <stdexcept>

#include "cloud/cfs.h"
#include "cloud/log_tag.h"
#include "core/log/log.h"

namespace tandril::cloud {

BroldaCache::BroldaCache(storage::Database& db, TokenReader read_token, CfsSettings settings,
                         http::RequestTimeout limits)
    : db_(db),
      read_token_(std::move(read_token)),
      settings_(std::move(settings)),
      limits_(limits) {}

std::shared_ptr<Brolda> BroldaCache::get_brolda_obj(const std::string& user,
                                                    const std::string& cfs_url) {
    std::lock_guard lock(mutex_);
    // For a new pair operator[] inserts a null pointer, so a null slot means that nothing has been
    // built yet.
    auto& slot = objects_[{user, cfs_url}];
    if (!slot) {
        try {
            slot = std::make_shared<Brolda>(user, cfs_url, settings_.development, db_, read_token_,
                                            settings_.transport, limits_, watchers_,
                                            settings_.download_limit);
        } catch (...) {
            // Without this the null slot would stay in the map, and post_device_tracking_info
            // would call through it.
            objects_.erase({user, cfs_url});
            throw;
        }
    }
    return slot;
}

void BroldaCache::remove_from_cfs_cache(const std::string& user, const std::string& cfs_url) {
    std::lock_guard lock(mutex_);
    // Drops only the cache's reference: a caller still holding the object keeps it, while the next
    // request for the pair builds a new one.
    objects_.erase({user, cfs_url});
}

void BroldaCache::post_device_tracking_info() {
    std::vector<std::shared_ptr<Brolda>> objects;
    {
        // The network calls run outside the lock so that a slow server
        // never holds up a web request asking for its object.
        std::lock_guard lock(mutex_);
        // Copying the pointers keeps each object alive even if its pair is removed during the
        // calls below.
        for (const auto& [pair, object] : objects_) objects.push_back(object);
    }
    for (const auto& object : objects) {
        // Caught per object, so one failing server does not keep the others from being called.
        try {
            object->post_device_tracking_info();
        } catch (const std::exception& e) {
            log::warn("Cannot post device tracking info: {}", client_const::CTX_API_CFS, e.what());
        }
    }
}

namespace {
std::mutex g_installed_mutex;
std::shared_ptr<BroldaCache> g_installed;

std::shared_ptr<BroldaCache> installed() {
    std::lock_guard lock(g_installed_mutex);
    if (!g_installed) throw std::logic_error("the file server cache is not installed");
    return g_installed;
}
}  // namespace

void install_brolda_cache(std::shared_ptr<BroldaCache> cache) {
    std::lock_guard lock(g_installed_mutex);
    g_installed = std::move(cache);
}

std::shared_ptr<BroldaCache> brolda_cache() {
    return installed();
}

std::shared_ptr<Brolda> get_brolda_obj(const std::string& user, const std::string& cfs_url) {
    return installed()->get_brolda_obj(user, cfs_url);
}

void remove_from_cfs_cache(const std::string& user, const std::string& cfs_url) {
    installed()->remove_from_cfs_cache(user, cfs_url);
}

void post_device_tracking_info() {
    installed()->post_device_tracking_info();
}

}  // namespace tandril::cloud
