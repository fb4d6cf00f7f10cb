// Placeholder translation unit so that the library exists before its first real source lands.
namespace tavimond::vlm {
const char* runtimeName() { return "tavimond-vlm"; }
}  // namespace tavimond::vlm
