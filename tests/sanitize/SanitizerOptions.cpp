// Options of the sanitizers for the test programs of the QUORVEL_SANITIZE build; the
// runtimes ask for them at start-up. A report fails the test; the suppression files list
// the reports of third-party libraries only.

extern "C" {

const char* __asan_default_options()
{
    return "detect_leaks=1:detect_stack_use_after_return=0";
}

const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1:suppressions=" QUORVEL_SANITIZE_DIR "/ubsan.supp";
}

const char* __lsan_default_options()
{
    return "print_suppressions=0:suppressions=" QUORVEL_SANITIZE_DIR "/lsan.supp";
}

} // extern "C"
