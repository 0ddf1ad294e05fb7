// Carries the tests' precompiled headers (see CMakeLists.txt); nothing else.
