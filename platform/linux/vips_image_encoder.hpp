#pragma once
// Thumbnails and previews with libvips: the loaders shrink while they decode (JPEG, WebP, PDF...),
// so a 12-megapixel photo never has to be held whole in memory.
#include "platform/shots_platform.hpp"

namespace quillo {

class VipsImageEncoder final : public ImageEncoder {
 public:
  VipsImageEncoder();
  std::optional<std::vector<uint8_t>> jpeg(const std::filesystem::path& file, int maxSide,
                                           int quality) override;
};

}  // namespace quillo
