// The library's areas add their sources from their own files; this keeps the library non-empty
// while none has joined.
namespace diagnostics {
int libraryAnchor() { return 0; }
}  // namespace diagnostics
