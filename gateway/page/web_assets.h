// The status page's files (gateway/web/), embedded at build time by embed_web.cmake.
#pragma once

#include <cstddef>
#include <string_view>

namespace tarvix::gateway {

struct WebAsset {
    std::string_view name;  // the file name in gateway/web/
    std::string_view data;
};

extern const WebAsset kWebAssets[];
extern const size_t kWebAssetCount;

}  // namespace tarvix::gateway
