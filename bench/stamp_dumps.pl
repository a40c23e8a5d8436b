# Reads the scripted terminal's dumps from a FIFO as the program writes them, stamps each
# with the time it arrived ("@@ SECONDS LABEL") and keeps only the text rows; ends at the
# dump of the program's exit.
#   perl bench/stamp_dumps.pl FIFO > LOG
use strict;
use warnings;
use Time::HiRes qw(time);
open(my $f, "+<", $ARGV[0]) or die "$ARGV[0]: $!";
$| = 1;
while (my $l = <$f>) {
    if ($l =~ /^@@ (\S+)/) {
        printf "@@ %.6f %s\n", time, $1;
        last if $1 =~ /^(exit:|script-failed)/;
    } elsif ($l =~ /^T\|/) {
        print $l;
    }
}
