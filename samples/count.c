/* Counts the characters of a string; a second member for the demo archive. */
unsigned long count_chars(const char *s)
{
    unsigned long n = 0;
    while (s[n] != '\0')
        n++;
    return n;
}
