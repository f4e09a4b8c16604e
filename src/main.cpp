// ulpurge: removes a user's lines from the board's upload log.
int main() { return 0; }
