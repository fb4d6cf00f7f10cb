#include "core/image/libraries.hpp"

#include <libheif/heif.h>
#include <exiv2/exiv2.hpp>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/image/file_structure.hpp"
#include "core/image/file_type.hpp"
#include "core/image/structure_scan.hpp"

namespace tavimond::image::detail {
namespace {

std::recursive_mutex& xmpToolkitLock() {
  static std::recursive_mutex lock;
  return lock;
}

void lockXmpToolkit(void* lock, bool take) {
  auto* mutex = static_cast<std::recursive_mutex*>(lock);
  if (take) {
    mutex->lock();
  } else {
    mutex->unlock();
  }
}

}  // namespace

std::unique_lock<std::recursive_mutex> lockXmp() {
  initializeLibraries();
  return std::unique_lock<std::recursive_mutex>(xmpToolkitLock());
}

void initializeLibraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A failure here leaves every later libvips call failing, which callers report as unreadable.
    (void)VIPS_INIT("tavimond");
    // The operation cache keys on file names: a photo rewritten on disk would come back stale.
    vips_cache_set_max(0);
    // Only the loaders of the formats photos come in. The others (PDF, SVG, ImageMagick's hundred
    // formats, matrices of numbers in text, raw dumps) have no place here, and several of them
    // allocate whatever a header asks before they find out that the file does not hold it.
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const char* loader : {"VipsForeignLoadJpeg", "VipsForeignLoadPng", "VipsForeignLoadTiff",
                               "VipsForeignLoadHeif", "VipsForeignLoadWebp", "VipsForeignLoadNsgif"})
      vips_operation_block_set(loader, FALSE);
    // libheif registers its decoders on its first use unless it is initialised first, from one thread.
    (void)heif_init(nullptr);
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    // Not thread-safe itself: run once, before any thread parses XMP.
    Exiv2::XmpParser::initialize(lockXmpToolkit, &xmpToolkitLock());
    // The note by which a JPEG's standard packet names its extended packet.
    Exiv2::XmpProperties::registerNs("http://ns.adobe.com/xmp/note/", "xmpNote");
    Exiv2::enableBMFF(true);
  });
}

GObjectPtr<VipsSource> openVipsSource(const std::filesystem::path& path) {
  const std::optional<fs::RegularFile> file = openForDecoding(path);
  if (!file) return nullptr;
  return vipsSourceOf(file->descriptor.get(), file->size);
}

GObjectPtr<VipsSource> vipsSourceOf(int fd, std::uint64_t size) {
  initializeLibraries();
  const FileWindow window = FileWindow::of(fd, size);
  const std::optional<std::string> head = window.read(0, std::min<std::uint64_t>(32, size));
  GObjectPtr<VipsSource> source;
  if (head && sniffFileType(*head) == FileType::png) {
    const std::string view = pngPictureView(window);
    void* bytes = g_malloc(view.size());
    std::memcpy(bytes, view.data(), view.size());
    VipsBlob* blob = vips_blob_new(
        [](void* data, void*) {
          g_free(data);
          return 0;
        },
        bytes, view.size());
    source.reset(vips_source_new_from_blob(blob));
    vips_area_unref(VIPS_AREA(blob));  // the source holds its own reference
  } else {
    // libvips reads through its own copy of the descriptor, which shares the position: from the start.
    if (::lseek(fd, 0, SEEK_SET) != 0) return nullptr;
    source.reset(vips_source_new_from_descriptor(fd));
  }
  if (!source) vips_error_clear();
  return source;
}

}  // namespace tavimond::image::detail
