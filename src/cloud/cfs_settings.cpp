#include "cloud/cfs_settings.h"

#include "core/config.h"

namespace tandril::cloud {

CfsSettings cfs_settings(const LocalConfig& config) {
    return {config.development, http::transport_settings(config)};
}

}  // namespace tandril::cloud
