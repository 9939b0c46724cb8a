# The platform layer: the file-name gate to the file system, descriptor writes, child processes.
brevant_library(platform DIRS platform DEPS brevant_base Threads::Threads)
brevant_tests(platform DIRS platform DEPS brevant_platform)
