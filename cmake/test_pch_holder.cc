// Holds the precompiled headers the test programs reuse; it does nothing.
int main() { return 0; }
