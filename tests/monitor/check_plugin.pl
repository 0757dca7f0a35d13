# Reads check_valkoris's plug-in output with the monitoring plug-in
# library's parser (Monitoring::Plugin::Performance) and checks the
# plug-in grammar: the first line "VALKORIS STATE - text | perfdata",
# one line more per file when there are several, unique labels, the
# standard item grammar 'label'=value[UOM];[warn];[crit];[min];[max] with
# "U" for a value that was not measured, and thresholds the library reads
# as ranges (Monitoring::Plugin::Threshold: the performance parser itself
# passes over a range that begins with "@"); a file that connected and
# counted has the state those ranges give its values.
#
#   perl check_plugin.pl MANIFEST
#
# MANIFEST lines: OUTPUT plugin EXPECT (check_formats.py describes EXPECT;
# only the states and steps are used here). Ends with "N passed, N failed".
use strict;
use warnings;
use Monitoring::Plugin::Performance;
use Monitoring::Plugin::Threshold;

my %rank = (OK => 0, UNKNOWN => 1, WARNING => 2, CRITICAL => 3);
my ($passed, $failed) = (0, 0);

sub check {
  my ($ok, $run, $what) = @_;
  if ($ok) { $passed++ } else { $failed++; print "FAIL: $run: $what\n" }
  return $ok;
}

# The label check_valkoris gives a file named without one, from its name in
# hexadecimal: without leading "/", "./" and "../" parts, "/" as "_",
# letters, digits, "_", "." and "-" as they are, other bytes as "-XX", the
# last 127 characters.
sub path_label {
  my $path = pack('H*', shift);
  1 while $path =~ s{^(?:/|\./|\.\./)}{};
  my $label = '';
  for my $byte (reverse split //, $path) {
    my $part = $byte eq '/' ? '_' : $byte =~ /^[A-Za-z0-9_.-]$/ ? $byte : sprintf('-%02X', ord $byte);
    last if length($label) + length($part) > 127;
    $label = $part . $label;
  }
  return $label eq '' ? 'file' : $label;
}

sub check_run {
  my ($output, $expect) = @_;
  open(my $e, '<', $expect) or die "$expect: $!";
  my @lines_of_expect = <$e>;
  my @states = map { (split ' ')[0] } @lines_of_expect;
  my @steps = map { (split ' ')[1] } @lines_of_expect;
  close $e;
  open(my $o, '<:raw', $output) or die "$output: $!";
  my $data = do { local $/; <$o> };
  close $o;
  my $files = @states;
  my ($worst) = sort { $rank{$b} <=> $rank{$a} } @states;

  check($data =~ /\n\z/, $output, 'ends with a line feed');
  my @lines = split /\n/, $data, -1;
  pop @lines;
  # The long output ends with a hint for each file that did not connect
  # and count, in the order of the files.
  my $hints = grep { $_ ne 'done' } @steps;
  my $want_lines = ($files == 1 ? 1 : $files + 1) + $hints;
  check(@lines == $want_lines, $output, "$want_lines lines, got " . scalar @lines) or return;
  my @hint_lines = splice(@lines, @lines - $hints);
  for my $hint (@hint_lines) {
    check($hint =~ /^hint(?:, [^:]+)?: [^|]*; then valkoris-diagnose [^|]+ \(run as this same account\) for the rest$/,
          $output, "a hint line: $hint");
  }

  my ($state, $text, $perf) = $lines[0] =~ /^VALKORIS (OK|WARNING|CRITICAL|UNKNOWN) - ([^|]*) \| (.*)$/;
  check(defined $state, $output, "first line in the plug-in form: $lines[0]") or return;
  check($state eq $worst, $output, "state $state, expected the worst, $worst");
  check($text !~ /[\x00-\x1f\x7f]/, $output, 'no control characters in the text');
  for my $i (1 .. $#lines) {
    my $want = $states[$i - 1];
    check($lines[$i] =~ /^\Q$want\E - [^|]*$/, $output,
          "line " . ($i + 1) . " starts with $want and has no '|': $lines[$i]");
  }

  my @items = split / /, $perf;
  my @suffixes = $files == 1 ? ('') : map { '_' . path_label((split ' ')[4]) } @lines_of_expect;
  my @want = map { my $s = $_; map { "$_$s" } qw(time connect_time query_time clients) } @suffixes;
  my @labels;
  my $numeric = 0;
  my %file_of;  # the file of each item: four items per file
  my @threshold_state = (0) x $files;
  for my $i (0 .. $#items) {
    my ($label) = $items[$i] =~ /^'([^'=]+)'=/;
    $file_of{$label} = int($i / 4) if defined $label;
  }
  for my $item (@items) {
    my ($label, $value, $uom, $warn, $crit, $min) =
      $item =~ /^'([^'=]+)'=(U|[0-9]+(?:\.[0-9]+)?)(s?);([0-9.:~@]*);([0-9.:~@]*);([0-9.]*)(?:;[0-9.]*)?$/;
    check(defined $label, $output, "item in the grammar: $item") or next;
    push @labels, $label;
    $numeric++ if $value ne 'U';
    check($uom eq ($label =~ /^clients/ ? '' : ($value eq 'U' ? '' : 's')), $output, "unit of $item");
    check($min eq '0', $output, "minimum 0 in $item");
    my $threshold = eval {
      Monitoring::Plugin::Threshold->set_thresholds(warning => $warn, critical => $crit);
    };
    check(defined $threshold, $output, "thresholds of $item are ranges: " . ($@ // ''));
    if (defined $threshold && $value ne 'U') {
      my $status = $threshold->get_status($value);
      my $file = $file_of{$label};
      $threshold_state[$file] = $status if $status > $threshold_state[$file];
    }
  }
  check(join(' ', @labels) eq join(' ', @want), $output, "labels @labels, expected @want");
  # The library skips items whose value is U; every other item must parse
  # to the same label and value.
  my @parsed = Monitoring::Plugin::Performance->parse_perfstring($perf);
  check(@parsed == $numeric, $output, "the library parses $numeric items, got " . scalar @parsed);
  for my $p (@parsed) {
    my ($raw) = grep { /^'\Q${\ $p->label}\E'=/ } @items;
    check(defined $raw && $raw =~ /=([0-9.]+)/ && $1 == $p->value, $output,
          'parsed ' . $p->label . '=' . $p->value);
  }
  # A file that connected and counted has the state that the library's
  # reading of its thresholds gives its values: the worst over its items.
  my %code = (OK => 0, WARNING => 1, CRITICAL => 2);
  for my $i (0 .. $files - 1) {
    next unless $steps[$i] eq 'done';
    check($threshold_state[$i] == $code{$states[$i]}, $output,
          "file " . ($i + 1) . ": the thresholds give state $threshold_state[$i], the check $states[$i]");
  }
}

open(my $m, '<', $ARGV[0]) or die "$ARGV[0]: $!";
while (my $line = <$m>) {
  my ($output, $format, $expect) = split ' ', $line;
  check_run($output, $expect) if $format eq 'plugin';
}
print "$passed passed, $failed failed\n";
exit($failed ? 1 : 0);
