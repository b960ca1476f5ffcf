// Keeps the support library non-empty while it has no other sources.
namespace hostprep::testing {
void supportLibraryAnchor() {}
}  // namespace hostprep::testing
