// store.h: `OfflineStore` and its five commands: one file per pinned remote file identifier.
//
// The offline folder holds, directly inside it, one regular file per pinned identifier, named by
// the identifier and holding exactly the bytes of the last pin. There is no index and no size
// limit. Anything else in the folder (sub-folders, links) is left alone. A pin writes a temporary
// file (named "..pin-" and random letters, which no identifier can be) and renames it over the
// copy, so a failed pin leaves the previous copy whole. Input/output failures answer the bare
// text of the OS error. A large copy may also be pinned in pieces, in order: the pieces gather in
// a pending file (named "..pin-part-" and the identifier) that the last piece renames over the
// copy, so until then the previous copy stays whole. The commands run one at a time on the main
// thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "offline/path.h"

namespace qvn::offline {

struct OfflineStore {
  std::filesystem::path dir;  // the folder "offline" in the application-data folder
};

struct OfflineEntry {
  std::string file_id;  // the file's name, ill-formed UTF-8 replaced by U+FFFD
  std::int64_t size = 0;
};

// Prefix of a pin's temporary file; it holds "..", so it never names a copy.
inline constexpr std::string_view kPinTempPrefix = "..pin-";
// Prefix of the pending file of a pin in pieces (followed by the identifier).
inline constexpr std::string_view kPinPiecesPrefix = "..pin-part-";

// "bad file_id" for a refused identifier; the folder is not re-created when it is missing.
std::expected<void, std::string> offline_pin(const OfflineStore& store, std::string_view file_id,
                                             std::string_view bytes);
// One piece of a pin in pieces: `offset` is where the bytes go, 0 starting the pending copy anew;
// any other offset must be the length pinned so far ("pin piece out of order" otherwise, and the
// pending copy is dropped). `last` makes the pending copy the copy. A failed write drops it too.
std::expected<void, std::string> offline_pin_piece(const OfflineStore& store,
                                                   std::string_view file_id, std::string_view bytes,
                                                   std::uint64_t offset, bool last);
// The copy's bytes; nothing for a refused identifier or a copy that is not there.
std::expected<std::optional<std::string>, std::string> offline_read(const OfflineStore& store,
                                                                    std::string_view file_id);
// Nothing happens for a refused identifier or a path whose metadata cannot be read.
std::expected<void, std::string> offline_unpin(const OfflineStore& store, std::string_view file_id);
// The regular files, in the order the OS lists them; any failure answers no partial list.
std::expected<std::vector<OfflineEntry>, std::string> offline_list(const OfflineStore& store);
// Removes every regular file and answers how many copies went; stops at the first failure.
std::expected<std::uint64_t, std::string> offline_clear(const OfflineStore& store);

}  // namespace qvn::offline
