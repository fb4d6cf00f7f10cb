#pragma once

// Internal to photo writing: the writer for each photo type. A writer hands the new file's bytes, the
// metadata in place, to a sink; the caller does the temporary file, the check and the rename, which
// are the same for every type.

#include "core/image/metadata_edit.hpp"

namespace tavimond::photo {

using FormatWriter = bool (*)(const image::Source&, const image::MetadataEdit&, const image::ByteSink&);

// None for a type that has no writer (yet): the write then fails without creating anything.
FormatWriter writerFor(image::FileType type);

}  // namespace tavimond::photo
