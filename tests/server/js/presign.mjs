// Prints the presigned address the official AWS SDK for JavaScript makes for
// one request, so that the server's own signer can be compared with it byte
// for byte. Argument: a JSON object
//   {method: "GET"|"PUT", endpoint, bucket, key, region, accessKey, secretKey,
//    time: seconds since the epoch, expires: seconds, pathStyle: bool}
import { S3Client, GetObjectCommand, PutObjectCommand } from '@aws-sdk/client-s3';
import { getSignedUrl } from '@aws-sdk/s3-request-presigner';

const a = JSON.parse(process.argv[2]);
const client = new S3Client({
  region: a.region,
  endpoint: a.endpoint,
  forcePathStyle: a.pathStyle,
  credentials: { accessKeyId: a.accessKey, secretAccessKey: a.secretKey },
  requestChecksumCalculation: 'WHEN_REQUIRED',
  responseChecksumValidation: 'WHEN_REQUIRED',
});
const Command = a.method === 'PUT' ? PutObjectCommand : GetObjectCommand;
const url = await getSignedUrl(client, new Command({ Bucket: a.bucket, Key: a.key }), {
  expiresIn: a.expires,
  signingDate: new Date(a.time * 1000),
});
process.stdout.write(url + '\n');
