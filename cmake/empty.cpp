// Shared libraries are linked from whole static archives; this file gives CMake a source.
