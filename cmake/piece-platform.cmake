# The platform layer: lexical paths, the file-name gate to the file system, child processes.
brevant_library(platform DIRS platform DEPS brevant_base Threads::Threads)
