// The program each library is linked into alone, to prove its links.
int main() { return 0; }
