#pragma once
// The file work behind the FTP tab, run on worker threads after a file dialog has answered:
// saving a downloaded file, reading a file to upload, reading a parameter file to restore and
// writing a downloaded flight log into the batch folder. Each returns the answer the tab reads.
#include "views/ftp/state.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace app::ftp_jobs {

// The FTP client's offsets are 32 bits wide; files above this are refused before reading.
inline constexpr std::uint64_t max_upload_bytes = 512ull * 1024 * 1024;
// Parameter files are small; anything larger is not one.
inline constexpr std::uint64_t max_restore_bytes = 16ull * 1024 * 1024;

// Writes `data` to the chosen file (replaced whole): "Saved to" the path, or "Could not save the
// file ({})".
views::ftp::SaveAnswer save_file(const std::filesystem::path& path, const views::ftp::Bytes& data);

// The vehicle path of a local file uploaded into `folder`: the file's name (invalid UTF-8
// replaced, "file" when the path has none) after "/" or "{folder}/".
std::string upload_vehicle_path(std::string_view folder, const std::filesystem::path& local);

// Reads the picked file (at most `max_bytes`): the vehicle path and the bytes, or "Could not read
// the selected file ({})".
views::ftp::UploadAnswer read_upload(const std::filesystem::path& path, std::string_view folder,
                                     std::uint64_t max_bytes = max_upload_bytes);

// Reads a parameter file as UTF-8 text with the restore reader.
views::ftp::RestoreAnswer read_restore_file(const std::filesystem::path& path,
                                            std::uint64_t max_bytes = max_restore_bytes);

// Writes one log as `folder`/`name` (a vehicle name, refused when it cannot be a file name here);
// the file is written beside its final name and renamed over it, so a link or file already there
// is replaced, never written through. Errors: "Save failed: {}".
views::ftp::LogWriteReport write_log(const std::filesystem::path& folder, std::string_view name,
                                     const views::ftp::Bytes& data, std::size_t index,
                                     std::size_t total);

} // namespace app::ftp_jobs
