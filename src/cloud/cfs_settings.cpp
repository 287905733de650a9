/*
 * Builds the file server settings from the local configuration, turning megabytes into bytes: 2
 * gives 2097152.
 */
#include "cloud/cfs_settings.h"

#include "core/config/config.h"

namespace tandril::cloud {

CfsSettings cfs_settings(const LocalConfig& config) {
    return {config.development, http::transport_settings(config),
            static_cast<std::uint64_t>(config.max_download_mb) * 1024 * 1024};
}

}  // namespace tandril::cloud
