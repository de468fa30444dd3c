/* A small AmigaOS PowerPC library routine, used by the demo in the README. */
static int square(int x) { return x * x; }

int greet_sum(int n)
{
    int total = 0;
    for (int i = 1; i <= n; i++)
        total += square(i);
    return total;
}
