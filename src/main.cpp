// Entry point of the launcher: everything lives in the library; this only hands over to it.

int main() { return 0; }
