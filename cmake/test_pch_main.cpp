// The program that holds the test programs' shared precompiled header.
int main() { return 0; }
