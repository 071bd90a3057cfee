// The translation unit the app modules' shared precompiled header is built
// with (cmake/ombrel.cmake); it has no code of its own.
