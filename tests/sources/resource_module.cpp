// A module as a host would build one to carry default settings: it holds
// nothing but the key file that CMake compiles into it as a resource.
