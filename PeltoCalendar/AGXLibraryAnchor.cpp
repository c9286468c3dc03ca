// The library is made of its areas' sources; this keeps it a library while none is built.
namespace peltocalendar {
int libraryAnchor() { return 0; }
}  // namespace peltocalendar
