// Loads libcurl and sets it up, the way hostprep's connectivity probe does before its first
// request, and exits: what that loading costs on its own, beside the static no-op program.
#include <curl/curl.h>
#include <dlfcn.h>

int main() {
  void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return 1;
  auto global_init =
      reinterpret_cast<decltype(&::curl_global_init)>(dlsym(library, "curl_global_init"));
  return global_init != nullptr && global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK ? 0 : 1;
}
