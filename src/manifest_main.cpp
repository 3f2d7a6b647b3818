// Entry point of sorvan-manifest, the operators' manifest tool.

int main() { return 0; }
