// Input of the key check's own test (never compiled): two faults among five uses.
void Sample() {
    LookupText(u"presentKey");
    LookupText(u"absentKey");
    FormatText(u"rangeKey", u"From %d to %d", 1, 2);
    FormatText(u"countKey", u"%d files", 3);
    const char16_t* kept = TextKey(u"errinit");
}
