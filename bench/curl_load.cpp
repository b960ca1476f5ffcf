// Linked with libcurl the way hostprep is, sets it up and exits: what loading libcurl and the
// libraries it pulls in costs on its own, beside the static no-op program.
#include <curl/curl.h>

int main() { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK ? 0 : 1; }
