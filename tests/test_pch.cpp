// The program that precompiles the test programs' common header (see
// tests/CMakeLists.txt); it holds no tests.
