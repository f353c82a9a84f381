import java.io.BufferedReader;
import java.io.FileOutputStream;
import java.io.InputStreamReader;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;

// Stand-in for the video bridge in the tests. Every line it reads is
// appended to the file named by ORV_TEST_BRIDGE_LOG (after a line
// "# started <class path>"), and every line is answered with one line:
// "new <type>" with the next id (7, 8, ...), "setlist <id> <text>" with
// "list <id> <text>", anything else with "ok". Some file-list texts ask for
// what a real bridge may do:
//   refuse      a reply beginning with "_"
//   split       the reply in two writes, 200 ms apart
//   twolines    two lines in one write; the next line is not answered
//   long        a reply of 3000 characters
//   crlf        a reply ending in a carriage return and a line feed
//   noise <n>   n bytes on the error output before the reply
//   exit        ends without a reply
//   hang        never replies
public class QJmain {
    public static void main(String[] args) throws Exception {
        String logName = System.getenv("ORV_TEST_BRIDGE_LOG");
        PrintStream log = logName == null ? null
                : new PrintStream(new FileOutputStream(logName, true), true, "ISO-8859-1");
        if (log != null) log.println("# started " + System.getProperty("java.class.path"));
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.ISO_8859_1));
        int nextId = 7;
        boolean skipNext = false;
        String line;
        while ((line = in.readLine()) != null) {
            if (log != null) log.println(line);
            if (skipNext) {
                skipNext = false;
                continue;
            }
            if (line.startsWith("new ")) {
                reply(Integer.toString(nextId++) + "\n");
            } else if (line.startsWith("setlist ")) {
                String[] parts = line.split(" ", 3);
                String id = parts.length > 1 ? parts[1] : "";
                String text = parts.length > 2 ? parts[2] : "";
                if (text.equals("refuse")) {
                    reply("_QJmain:: no such file list\n");
                } else if (text.equals("split")) {
                    reply("list " + id + " sp");
                    Thread.sleep(200);
                    reply("lit\n");
                } else if (text.equals("twolines")) {
                    reply("first\nsecond\n");
                    skipNext = true;
                } else if (text.equals("long")) {
                    reply("x".repeat(3000) + "\n");
                } else if (text.equals("crlf")) {
                    reply("list " + id + " crlf\r\n");
                } else if (text.startsWith("noise ")) {
                    int n = Integer.parseInt(text.substring(6).trim());
                    byte[] noise = new byte[n];
                    for (int i = 0; i < n; i++) noise[i] = (byte) (i % 64 == 63 ? '\n' : 'n');
                    System.err.write(noise);
                    System.err.flush();
                    reply("quiet\n");
                } else if (text.equals("exit")) {
                    System.exit(3);
                } else if (text.equals("hang")) {
                    Thread.sleep(Long.MAX_VALUE);
                } else {
                    reply("list " + id + " " + text + "\n");
                }
            } else {
                reply("ok\n");
            }
        }
    }

    static void reply(String text) {
        byte[] bytes = text.getBytes(StandardCharsets.ISO_8859_1);
        System.out.write(bytes, 0, bytes.length);
        System.out.flush();
    }
}
