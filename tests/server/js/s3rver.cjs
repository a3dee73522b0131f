// Starts @20minutes/s3rver (its package has no launcher of its own), e.g.
//   node s3rver.cjs -d DIR -a 127.0.0.1 -p 0 --configure-bucket NAME
// and prints "S3rver listening on ADDRESS:PORT" when ready.
require('@20minutes/s3rver/lib/cli.js').parseAsync(process.argv);
