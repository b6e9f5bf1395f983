// TEMPORARY entry point; the app subsystem replaces it with the launch modes.
int main() { return 0; }
