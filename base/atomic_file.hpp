#pragma once
// Whole-file writes that a reader never sees half done.
#include <filesystem>
#include <string_view>

namespace quillo {

// Writes bytes to a private (0600) temporary file beside path, syncs it and renames it over path.
// Readers see the old file or the new one. False (and nothing left behind) on any failure.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace quillo
