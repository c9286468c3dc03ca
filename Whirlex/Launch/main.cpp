// The shell's entry.
int main(int, char*[]) { return 0; }
