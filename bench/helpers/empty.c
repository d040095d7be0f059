/* The start-up anchor: the least a statically linked C program can do. */
int main(void) { return 0; }
