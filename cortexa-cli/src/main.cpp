// cortexa-cli: the console program. Its commands arrive with the console module.
int main() { return 0; }
