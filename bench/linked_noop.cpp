// Does nothing and succeeds, but is linked with the same shared libraries as hostprep (libyaml
// and libcurl, the C++ runtime linked in): what starting any program that needs them costs.
#include <curl/curl.h>
#include <yaml.h>

// The libraries are named in the code, so that no linker drops them as unused; the branch is
// never taken.
int main(int argc, char**) {
  if (argc > 1) return yaml_get_version_string() != nullptr && curl_version() != nullptr ? 3 : 4;
  return 0;
}
