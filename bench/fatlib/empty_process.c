/* A program that ends at once: what any process (mkfs.fat's too) pays to start and to end,
   the floor of fatlib_bench's process figures. */
int main(void) { return 0; }
