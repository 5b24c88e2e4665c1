// Placeholder: the desktop shell replaces this with the window and frame loop.
int main() { return 0; }
