// Built by the layering tests with the include paths of the programs (app/, tools/): HEADER names a header
// of the library. Its public headers build; its internal ones must not be found.
#include HEADER

int main() { return 0; }
